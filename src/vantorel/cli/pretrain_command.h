#pragma once
// The command line of the encoder pretraining (`vantorel-pretrain`): the
// point array of an .npz archive in front of `ml::pretrain_encoder_masked`.

#include <ostream>
#include <span>
#include <string>

namespace vantorel::cli {

// The command vantorel-pretrain (arguments after the program name): --npz (the first of the arrays "points",
// "clouds", "node_points"; an (N, P, 4) array such as the corpus point-cloud
// archive's "points" loses its fourth, flag column), --out, --epochs. Prints
// "[OK] pretrained encoder on <N> clouds, recon_loss=<loss> -> <out>" and
// returns 0, or "[ERR] no point array in <npz> (keys: [...])" and returns 1;
// 2 for an argument error. Other failures are thrown to the caller.
int pretrain_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli

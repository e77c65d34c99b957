#pragma once
// The upload corpus: every conversion appends one weakly labelled line per
// joint (features, predicted type and axis, confidence, provenance) to a
// JSON-lines file that only grows; the latest confident line of each joint
// later becomes a training row in the example schema. A line whose type and
// axis a learned model gave carries "model_answer": true and never becomes a
// row, so no model is trained on its own predictions as if they were truth.
//
// Features are computed at the joint's origin (its world hinge point), while
// the example builders compute them at the contact midpoint of the two links:
// a conversion's joints carry their hinge point, the corpus robots' contact is
// found from geometry. The corpus of a conversion lives in its own output
// directory (`<out>/dataset/upload_corpus.jsonl`), so one user's joints never
// land in a file that another user's service run shares.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::training {

inline constexpr const char* DEFAULT_UPLOAD_CORPUS = "dataset/upload_corpus.jsonl";
inline constexpr double DEFAULT_MIN_CONFIDENCE = 0.85;

// Appends one line per joint whose parent and child are among the parts and
// whose features can be computed ("model_answer" true when the joint's
// source is a learned model's or refines one), all lines in one write under an exclusive
// advisory lock on the file, so concurrent appenders never interleave.
// Returns the lines appended; 0 (and no file created) when there are none,
// and 0 when the corpus directory cannot be made. Throws when the file
// cannot be opened or written.
int record_upload(const std::string& source_input, const std::string& robot_name,
                  const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints,
                  const std::filesystem::path& corpus_path = DEFAULT_UPLOAD_CORPUS);

// Every decodable line in file order (blank and undecodable lines skipped;
// NaN, Infinity and -Infinity accepted). Empty when the path is not a regular
// file. Throws std::invalid_argument for bytes that are not UTF-8.
std::vector<Json> load_upload_corpus(const std::filesystem::path& corpus_path = DEFAULT_UPLOAD_CORPUS);

// Writes the latest line of each (source_input, parent, child) whose
// confidence is at least `min_confidence` (a NaN confidence never is), whose
// features are usable and that is no model answer, as example rows. Lines
// that are not objects are skipped. Returns {rows, files, skipped_low_conf,
// skipped_model_answers, out}.
Json build_upload_examples(const std::filesystem::path& corpus_path, const std::filesystem::path& out_path,
                           double min_confidence = DEFAULT_MIN_CONFIDENCE);

// {files, rows, high_confidence_rows, type_histogram} of the corpus; lines
// that are not objects are not rows.
Json summarize_uploads(const std::filesystem::path& corpus_path = DEFAULT_UPLOAD_CORPUS);

// The command vantorel-uploads.
int uploads_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus::training

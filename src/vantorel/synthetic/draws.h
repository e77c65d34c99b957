#pragma once
// The draws the synthetic assembly builders make, behind one small interface
// so that any seeded generator can stand behind them. SeededDraws, over the
// project's util::Rng, is the one the assemblies use: a seed always gives the
// same assembly.

#include <cstdint>

#include "vantorel/util/random.h"

namespace vantorel::synthetic {

class Draws {
 public:
  virtual ~Draws() = default;
  // Uniform in [low, high).
  virtual double uniform(double low, double high) = 0;
  // Uniform in [0, 1).
  virtual double random() = 0;
  // Uniform integer in [low, high); high must exceed low.
  virtual std::int64_t integers(std::int64_t low, std::int64_t high) = 0;
};

class SeededDraws final : public Draws {
 public:
  explicit SeededDraws(std::uint64_t seed) : rng_(seed) {}
  double uniform(double low, double high) override { return rng_.uniform(low, high); }
  double random() override { return rng_.uniform(); }
  std::int64_t integers(std::int64_t low, std::int64_t high) override;

 private:
  util::Rng rng_;
};

}  // namespace vantorel::synthetic

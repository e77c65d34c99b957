#pragma once
// A finished job's downloadable files, found by a short kind name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::service {

// An artefact opened for reading: a regular file reached without following
// any symbolic link below the store root. Closed when it goes.
class ArtifactFile {
 public:
  ArtifactFile(int fd, std::uint64_t size, std::filesystem::path path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~ArtifactFile();
  ArtifactFile(ArtifactFile&& other) noexcept;
  ArtifactFile& operator=(ArtifactFile&&) = delete;
  ArtifactFile(const ArtifactFile&) = delete;
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
  std::filesystem::path path_;
};

// Artefact kinds and their files in the job's "out": "package" <robot>.zip,
// "urdf" <robot>.urdf, "review" <robot>.review.json, "sdf" <robot>.sdf, "usd"
// <robot>.usd, "mjcf" <robot>.mjcf.xml, "drake" <robot>.dmd.yaml, "world"
// <robot>.world.sdf. Description formats in listing order: "urdf", "sdf",
// "mjcf", "usd", "drake", "world".
const std::vector<std::pair<std::string, std::string>>& artifact_kinds();
const std::vector<std::string>& description_formats();

}  // namespace vantorel::service

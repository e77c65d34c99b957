#include "vantorel/util/zip_writer.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vantorel/util/parallel.h"

namespace vantorel::util {
namespace {

namespace fs = std::filesystem;

// Members deflated together before any is written: a batch stops at this
// many input bytes or members, whichever comes first (and always holds one).
constexpr std::uintmax_t kBatchBytes = std::uintmax_t{64} << 20;
constexpr std::size_t kBatchMembers = 512;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// Input bytes one deflating task takes on before it is handed no more
// members: enough that setting up a deflater is a small part of its work.
constexpr std::uintmax_t kTaskBytes = std::uintmax_t{16} << 10;
// A member this large is deflated with an earlier batch when that batch's
// bytes leave room for it, while the members deflated ahead and not yet
// written hold at most kRidersBytes: a rider stays held until its turn,
// and riders holding most of the budget would leave every batch in between
// a few members long. A member deflated holds its deflated bytes alone (a
// large robot's descriptions deflate to a tenth), so the riders of one
// archive mostly ride together, beside each other and the small members,
// rather than each holding up a batch of its own: one thread deflates a file
// of many megabytes for a while (a quarter of a second for a description of
// 10 MB).
constexpr std::uintmax_t kRideAlong = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kRidersBytes = kBatchBytes / 2;

// One file member: where it comes from, then (once deflated) what goes in.
struct Member {
  fs::path file;
  std::string name;
  zip_t* archive = nullptr;
  bool prepared = false;
  bool rode = false;  // deflated ahead of its batch
  int read_errno = 0;  // the file could not be read
  std::vector<unsigned char> deflated;
  std::uintmax_t stated = 0;  // the file's size before it is read (0: not stated)
  std::uintmax_t kept = 0;    // the deflated bytes held until it is written
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::time_t mtime = 0;
  std::optional<std::int64_t> fixed_mtime;  // the caller's member time
  std::size_t offset = 0;  // next byte handed to the archive
  zip_error_t error{};
};

// Raw deflate (no zlib header, as ZIP stores it) of whole files, with each
// one's CRC-32 and size, read in chunks so only the output is held. One
// deflater serves a run of members: zlib's state (some 256 KiB) and the read
// buffer, made afresh for every small file, cost more in page faults than
// deflating it. A reset stream deflates exactly as a fresh one.
class Deflater {
 public:
  explicit Deflater(int level) : stores_(level == 0) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void deflate_file(Member& m) {
    struct stat info {};
    std::FILE* in = std::fopen(m.file.c_str(), "rb");
    if (in == nullptr || ::fstat(::fileno(in), &info) != 0) {
      m.read_errno = errno != 0 ? errno : EIO;
      if (in != nullptr) std::fclose(in);
      return;
    }
    m.mtime = m.fixed_mtime ? static_cast<std::time_t>(*m.fixed_mtime) : info.st_mtime;
    deflateReset(&z_);
    const auto stated = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    // One byte past the stated size, so a small file ends on its first read
    // (the calls zlib sees are then the same whatever the buffer's size).
    reserve_chunk(static_cast<std::size_t>(std::min<std::uintmax_t>(stated + 1, kReadChunk)));
    // Room for a member that barely deflates; a large one grows as it needs
    // to, so members deflated ahead never reserve their whole input. Stored
    // (level 0) output is as long as its input, and zlib cuts its stored
    // blocks by the room it is given: it gets all of it at once.
    const uLong bound = deflateBound(&z_, static_cast<uLong>(stated));
    m.deflated.reserve(static_cast<std::size_t>(stores_ ? bound : std::min<uLong>(bound, kReadChunk)));
    uLong crc = crc32(0L, Z_NULL, 0);
    int flush = Z_NO_FLUSH;
    do {
      const std::size_t got = std::fread(chunk_.get(), 1, chunk_size_, in);
      if (std::ferror(in)) {
        m.read_errno = errno != 0 ? errno : EIO;
        break;
      }
      crc = crc32(crc, chunk_.get(), static_cast<uInt>(got));
      m.size += got;
      flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
      z_.next_in = chunk_.get();
      z_.avail_in = static_cast<uInt>(got);
      do {
        if (m.deflated.size() == m.deflated.capacity()) m.deflated.reserve(m.deflated.capacity() * 2 + 4096);
        const std::size_t before = m.deflated.size();
        m.deflated.resize(m.deflated.capacity());
        z_.next_out = m.deflated.data() + before;
        z_.avail_out = static_cast<uInt>(m.deflated.size() - before);
        deflate(&z_, flush);
        m.deflated.resize(m.deflated.size() - z_.avail_out);
      } while (z_.avail_out == 0);
    } while (flush != Z_FINISH);
    std::fclose(in);
    m.deflated.shrink_to_fit();
    m.crc = static_cast<std::uint32_t>(crc);
  }

 private:
  void reserve_chunk(std::size_t size) {
    if (size <= chunk_size_) return;
    chunk_ = std::make_unique_for_overwrite<unsigned char[]>(size);
    chunk_size_ = size;
  }

  bool stores_;
  z_stream z_{};
  std::unique_ptr<unsigned char[]> chunk_;
  std::size_t chunk_size_ = 0;
};

// The file members in archive order, deflated a batch at a time as the
// archive asks for them.
struct Batches {
  int level = 6;
  std::vector<std::unique_ptr<Member>> members;
  std::size_t next_unprepared = 0;
  // The members of at least kRideAlong bytes, largest first, once the
  // members are stated (when the archive first asks for one).
  bool stated = false;
  std::vector<std::size_t> large;
  // Bytes held by the members deflated and not yet written, and by those
  // among them deflated ahead of their batch: their deflated bytes, and for
  // the members of a batch being made their input bytes, about the most
  // they deflate to.
  std::uintmax_t held = 0;
  std::uintmax_t riding = 0;

  void state_members() {
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::error_code ignored;
      const std::uintmax_t size = fs::file_size(members[i]->file, ignored);
      members[i]->stated = ignored ? 0 : size;
      if (members[i]->stated >= kRideAlong) large.push_back(i);
    }
    std::stable_sort(large.begin(), large.end(),
                     [&](std::size_t a, std::size_t b) { return members[a]->stated > members[b]->stated; });
    stated = true;
  }

  // Deflates, on the shared pool, the batch that holds `asked` (members are
  // asked for in order, so it starts there). Large members further on ride
  // along while the batch's bytes allow: deflating a file of many megabytes
  // takes one thread a while, and alone in its batch it would hold up the
  // members around it. The batch is cut into runs of neighbouring members of
  // at least kTaskBytes, one task each, the largest started first.
  void prepare_through(const Member& asked) {
    if (!stated) state_members();
    while (!asked.prepared) {
      std::vector<std::size_t> batch;
      std::uintmax_t bytes = held;
      std::size_t last = next_unprepared;
      for (; last < members.size() && (batch.empty() || (batch.size() < kBatchMembers && bytes < kBatchBytes));
           ++last) {
        if (members[last]->prepared) continue;
        batch.push_back(last);
        bytes += members[last]->stated;
      }
      next_unprepared = last;
      const std::size_t in_order = batch.size();
      for (const std::size_t i : large) {
        if (i < last || members[i]->prepared || bytes + members[i]->stated > kBatchBytes ||
            riding + members[i]->stated > kRidersBytes) {
          continue;
        }
        batch.push_back(i);
        bytes += members[i]->stated;
        riding += members[i]->stated;
        members[i]->rode = true;
      }
      std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in `batch`
      std::vector<std::uintmax_t> run_bytes;
      for (std::size_t k = 0; k < batch.size(); ++k) {
        if (runs.empty() || run_bytes.back() >= kTaskBytes || k >= in_order) {
          runs.emplace_back(k, k);
          run_bytes.push_back(0);
        }
        ++runs.back().second;
        run_bytes.back() += members[batch[k]]->stated;
      }
      std::vector<std::size_t> order(runs.size());
      for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return run_bytes[a] > run_bytes[b]; });
      util::parallel_for_in_order(order.size(), [&](std::size_t r) {
        Deflater deflater(level);
        const auto [begin, end] = runs[order[r]];
        for (std::size_t k = begin; k < end; ++k) deflater.deflate_file(*members[batch[k]]);
      });
      for (const std::size_t i : batch) {
        Member& m = *members[i];
        m.prepared = true;
        m.kept = m.deflated.size();
        held += m.kept;
        if (m.rode) riding = riding - std::min(riding, m.stated) + m.kept;
      }
    }
  }

  // A member written: its deflated bytes are let go.
  void written(const Member& m) {
    held -= std::min(held, m.kept);
    if (m.rode) riding -= std::min(riding, m.kept);
  }

  const Member* failed_member() const {
    for (const auto& m : members) {
      if (m->read_errno != 0) return m.get();
    }
    return nullptr;
  }
};

struct SourceState {
  Batches* batches;
  Member* member;
};

zip_int64_t member_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* s = static_cast<SourceState*>(state);
  Member& m = *s->member;
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      s->batches->prepare_through(m);
      if (m.read_errno != 0) {
        zip_error_set(&m.error, ZIP_ER_READ, m.read_errno);
        return -1;
      }
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m.error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      // Already deflated: the archive copies these bytes as they are.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = m.size;
      st->comp_size = m.deflated.size();
      st->crc = m.crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = m.mtime;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      s->batches->prepare_through(m);
      if (m.read_errno != 0) {
        zip_error_set(&m.error, ZIP_ER_READ, m.read_errno);
        return -1;
      }
      m.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), m.deflated.size() - m.offset);
      if (n > 0) std::memcpy(data, m.deflated.data() + m.offset, n);
      m.offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      // Written: only the sizes stay, for the directory.
      if (m.offset == m.deflated.size()) {
        std::vector<unsigned char>().swap(m.deflated);
        s->batches->written(m);
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&m.error, data, length);
    case ZIP_SOURCE_FREE:
      delete s;
      return 0;
    default:
      zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

[[noreturn]] void archive_failure(const std::string& what, zip_t* zip) {
  throw std::runtime_error(what + ": " + zip_strerror(zip));
}

}  // namespace

struct ZipWriter::Impl {
  fs::path path;
  zip_t* zip = nullptr;
  Batches batches;
};

ZipWriter::ZipWriter(const fs::path& path, int level) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->batches.level = level;
  int err = 0;
  impl_->zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (impl_->zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot create " + path.string() + ": " + message);
  }
}

ZipWriter::~ZipWriter() {
  if (impl_->zip != nullptr) zip_discard(impl_->zip);
  for (auto& m : impl_->batches.members) zip_error_fini(&m->error);
}

void ZipWriter::add_file(const fs::path& file, const std::string& name, std::optional<std::int64_t> mtime) {
  auto member = std::make_unique<Member>();
  member->file = file;
  member->name = name;
  member->fixed_mtime = mtime;
  zip_error_init(&member->error);
  auto* state = new SourceState{&impl_->batches, member.get()};
  zip_source_t* source = zip_source_function(impl_->zip, member_source, state);
  if (source == nullptr) {
    delete state;
    archive_failure("cannot add " + name, impl_->zip);
  }
  impl_->batches.members.push_back(std::move(member));
  if (zip_file_add(impl_->zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    impl_->batches.members.pop_back();
    archive_failure("cannot add " + name, impl_->zip);
  }
}

void ZipWriter::add_dir(const std::string& name, std::optional<std::int64_t> mtime) {
  const zip_int64_t index = zip_dir_add(impl_->zip, name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0) archive_failure("cannot add " + name, impl_->zip);
  if (mtime && zip_file_set_mtime(impl_->zip, static_cast<zip_uint64_t>(index), static_cast<time_t>(*mtime), 0) < 0) {
    archive_failure("cannot date " + name, impl_->zip);
  }
}

void ZipWriter::close() {
  if (zip_close(impl_->zip) < 0) {
    if (const Member* bad = impl_->batches.failed_member()) {
      throw std::runtime_error("cannot read " + bad->file.string() + ": " + std::strerror(bad->read_errno));
    }
    archive_failure("cannot write " + impl_->path.string(), impl_->zip);
  }
  impl_->zip = nullptr;
}

}  // namespace vantorel::util

#pragma once
// The shared helpers of the project: small, dependency-free pieces every module may use.

// The module at large (its place in the map, its rules and what it leans on):
//
// Project-wide helpers: NumPy `.npy`/`.npz` arrays written and read without NumPy (`npz`, with the
// plain ZIP members `write_zip`/`read_zip`), lists of records in one NPZ, arrays as
// `g<i>/<key>.npy` and text and integer fields in `index.json`, absent keys left out
// (`npz_records`), Python-compatible text, UTF-8 decoding and the lossy decodings that make text
// read from files valid (`utf8`), file-name pieces and the one suffix parser (`paths`), PCRE2
// wrapper, environment access, seeded generator, JSON type; the output-path containment check
// (`contained_path` in `paths.h`: every input-derived name that becomes a file goes through it),
// path order and Python's pure-path parent and name (`path_order_less`, `pure_parent_text`,
// `pure_name` in `paths.h`), whether a path resolves inside a folder with every link followed
// (`resolves_inside` in `paths.h`), every entry below a folder in path order, folders entered as
// the caller allows (`tree_entries` in `files.h`), whole-file writes renamed into place with the
// file and its folder synced to disk (`write_file_atomic`, `fsync_directory` in `files.h`), locked
// one-write line appends to shared logs and the one lenient reader of JSON Lines logs, shared by
// the calibration and the flywheel (`jsonl.h` `append_line`, `append_text`, `read_json_lines`),
// the one client for outgoing HTTP(S) requests (`http`: libcurl in `http.cpp` alone, opened on first use; HTTP/1.1, TLS
// verified against the system store or a caller's PEM, no redirects, a body cap, optional connect
// and whole-request time-outs, paths sent as given on request; status, unreachable and time-out
// failures told apart by type), the one reader of JSON text (`json_read`: `parse_json`, nesting
// capped at `kMaxJsonDepth` before parsing, refusals clipped at 400 bytes; `json_loads` reads
// through it), every input file opened only when it is a regular file (`open_regular_file` in
// `files.h`), SHA-1 digests (`sha1`) and the one SHA-256 (`sha256`: `Sha256`, `sha256_hex`; the
// content addresses of project objects, the Onshape cache and signing, the rate limiter's keys)
// over one EVP digest (`evp_digest`), named crash points for the kill tests of multi-file updates
// (`crash_point`: SIGKILL when `VANTOREL_TEST_CRASH_POINT` names the step), the exclusive flock of
// a lock file (`file_lock`: `FileLock`, held until the object or the process goes), the folders a
// command made for its output, for an interrupt to remove while they hold nothing (`made_folders`:
// `note_missing_folders`, `hold_made_folders`), gestalt string
// similarity (`gestalt`), names written into Markdown as prose or a code span that a renderer shows as written
// (`markdown`: `markdown_text`, `markdown_code`), the file-safe stem of a name (`file_names`: `safe_file_stem`, shared by
// visual and collision files), running another program to completion with its own environment,
// output files and time limit (`subprocess`: `run_process`; the environment it inherits from
// `env.h` `environment_with`); child processes of ours started, confined and reaped by one piece
// of code, which `run_process` starts through too (`child_process`: `spawn_process` with
// posix_spawn, an empty signal mask, no descriptor but those handed over, an optional own process
// group; `reap`, `describe_end`, `end_children`; in the worker `confine_worker`: no core dumps,
// memory and file-size limits, ending with the caller by the parent-death signal or a watch
// thread; `program_beside_library`), count settings of the environment (`env_positive_count`); the
// shared worker pool (`parallel`: `parallel_for`, `parallel_map` with one slot per index and the
// lowest index's error, `concurrency`, `ConcurrencyLimit`, `prefer_passive_openmp` before a
// library that brings OpenMP is opened); a few threads of a caller's own for work that waits on
// child processes (`job_threads`: `run_on_threads`); ZIP archives of files deflated on the pool and written in
// order (`zip_writer`: `ZipWriter`, the package ZIP's writer); the installed ROS 2 packages' share
// folders by the ament resource index under `AMENT_PREFIX_PATH` (`ament_index`:
// `ament_package_share`); freed memory handed back to the system once a stage has let go of large
// buffers (`freed_memory`: `return_freed_memory`, glibc's `malloc_trim`)

# Warnings: on for everything, errors for our own code only. Third-party
# headers come in through SYSTEM include directories and stay quiet.
# -Wmaybe-uninitialized gives false positives on Eigen storage inside
# std::optional under g++ 12.
set(VANTOREL_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-maybe-uninitialized -Werror)

function(vantorel_warnings target)
  target_compile_options(${target} PRIVATE ${VANTOREL_WARNINGS})
endfunction()

# A target that keeps a copy of the source tree's data/ folder as
# `<dir>/vantorel_data`, refreshed whenever a data file changes.
function(vantorel_copy_data target dir)
  file(GLOB_RECURSE data_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}/vantorel_data
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/data ${dir}/vantorel_data
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${data_files}
    COMMENT "Copying the package data folder to ${dir}")
  add_custom_target(${target} DEPENDS ${stamp})
endfunction()

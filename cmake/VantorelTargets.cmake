# Warnings: on for everything, errors for our own code only. Third-party
# headers come in through SYSTEM include directories and stay quiet.
# -Wmaybe-uninitialized gives false positives on Eigen storage inside
# std::optional under g++ 12.
set(VANTOREL_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-maybe-uninitialized -Werror)

function(vantorel_warnings target)
  target_compile_options(${target} PRIVATE ${VANTOREL_WARNINGS})
endfunction()

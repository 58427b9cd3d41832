# tamo_warnings: an interface target that every project target links, so that the
# whole tree is built with the same warnings.
add_library(tamo_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tamo_warnings INTERFACE -Wall -Wextra)
endif()

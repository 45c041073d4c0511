# The warnings of our code (target zelmor_warnings), and the compilers' false positives that
# are turned off for every target, each only for the compiler and setting that reports it.

add_library(zelmor_warnings INTERFACE)
# Designated initializers that leave defaulted members out are how records are written here.
target_compile_options(zelmor_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
                                                 $<$<BOOL:${ZELMOR_WERROR}>:-Werror>)

# GCC 12 at -O3 (the Release build type) reports bounds and overlaps that cannot happen inside
# libstdc++'s std::string: a literal joined to a string ("/" + std::string(path)), inlined into
# our code, trips -Wrestrict, -Wstringop-overflow, -Wstringop-overread and -Warray-bounds in
# its memcpy (GCC bugs 105329 and 105651). Off for that compiler at that level only: the -O2
# and sanitizer builds, later GCCs and clang keep all four.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict;\
-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-array-bounds>")
endif()

# clang reports libstdc++ 12's own calls of std::get_temporary_buffer (deprecated since
# C++17) inside std::stable_sort and its kin, wherever we sort; GCC, which sees a system
# header there, does not, and libstdc++ 13 no longer makes the call. Off for clang with that
# library only: the GCC builds still report our own use of anything deprecated.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles([[
    #include <version>
    #if !defined(_GLIBCXX_RELEASE) || _GLIBCXX_RELEASE >= 13
    #error not libstdc++ 12 or older
    #endif
    int main() {}
  ]] ZELMOR_OLD_LIBSTDCXX)
  if(ZELMOR_OLD_LIBSTDCXX)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>)
  endif()
endif()

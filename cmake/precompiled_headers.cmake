# Precompiled headers for the core library and the test executables: the
# standard library headers nearly every source includes, plus GoogleTest for
# the tests. Only system headers are precompiled, so a project header that
# forgets one of its own includes still fails to compile.
#
# A precompiled header is only used with the flags it was built with; the
# tests share one (REUSE_FROM), the core library has its own because it is
# compiled as position-independent code for the Python module.

option(KELVRA_PCH "Precompile the common system headers" ON)

# ccache caches a source compiled with a precompiled header only when it may
# ignore the header's macro definitions and time stamps; tell it so, keeping
# any sloppiness already asked for in the environment.
if(KELVRA_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(kelvra_sloppiness pch_defines time_macros)
  if(DEFINED ENV{CCACHE_SLOPPINESS})
    list(PREPEND kelvra_sloppiness $ENV{CCACHE_SLOPPINESS})
  endif()
  list(JOIN kelvra_sloppiness "," kelvra_sloppiness)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${kelvra_sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(KELVRA_PCH_STD_HEADERS
  <algorithm> <array> <bit> <charconv> <compare> <concepts> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <expected> <functional> <initializer_list>
  <iterator> <limits> <memory> <optional> <set> <span> <stdexcept> <string>
  <string_view> <system_error> <tuple> <type_traits> <unordered_map>
  <unordered_set> <utility> <variant> <vector>)

# Precompiles the common standard headers for `target`.
function(kelvra_precompile_core target)
  if(KELVRA_PCH)
    target_precompile_headers(${target} PRIVATE ${KELVRA_PCH_STD_HEADERS})
  endif()
endfunction()

# Gives `target` the tests' precompiled header, built once with the first
# test target that asks for it.
function(kelvra_precompile_test target)
  if(NOT KELVRA_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY KELVRA_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> ${KELVRA_PCH_STD_HEADERS})
    set_property(GLOBAL PROPERTY KELVRA_TEST_PCH_OWNER ${target})
  endif()
endfunction()

# Common flags and helpers for every target of the project.

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(KFW_WERROR)
  add_compile_options(-Werror)
endif()

if(KFW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KFW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kfw_add_tests(<name> SOURCES <files...> LIBS <libs...> [ENV <VAR=value...>] [PREFIX <text>])
# One GoogleTest executable per module; every case becomes a CTest test,
# named PREFIX followed by Suite.Case when a prefix is given.
function(kfw_add_tests name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_PREFIX}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
endfunction()

# kfw_add_benchmark(<name> SOURCES <files...> LIBS <libs...>)
function(kfw_add_benchmark name)
  if(NOT KFW_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# kfw_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# Built only with -DKFW_FUZZ=ON and clang.
function(kfw_add_fuzzer name)
  if(NOT KFW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# Libraries the fuzzers link must carry coverage instrumentation too.
if(KFW_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kfw_glob_library(<name> <kind>): a library of every .cpp in the current
# folder; an interface library while the folder has none yet.
function(kfw_glob_library name kind)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} ${kind} ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${name} ${scope} kfw_platform)
  set(KFW_LIB_SCOPE ${scope} PARENT_SCOPE)
endfunction()

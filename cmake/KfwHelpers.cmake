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
#
# The program sees the headers of the folders its sources are in (a module's
# tests/ folder: its fixtures), of the folders named after HEADERS_FROM (test
# support of another module) and of the libraries it links; nothing else.
function(kfw_add_tests name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;ENV;HEADERS_FROM" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  kfw_publish_source_folders(${name} ${ARG_SOURCES})
  foreach(folder ${ARG_HEADERS_FROM})
    kfw_publish_headers(${name} PRIVATE FOLDER ${folder})
  endforeach()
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
  kfw_publish_source_folders(${name} ${ARG_SOURCES})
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
  kfw_publish_source_folders(${name} ${ARG_SOURCES})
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
  kfw_publish_headers(${name})
  set(KFW_LIB_SCOPE ${scope} PARENT_SCOPE)
endfunction()

# kfw_publish_headers(<target> [PRIVATE] [FOLDER <folder>] [HEADERS <names...>]
#                     [EXCLUDE <names...>])
# Gives the target the headers of one folder of the tree (default: the
# current one), spelt as from the top of the tree ("device/CScsiCommand.h"),
# and no other file of the tree: each header is linked under its path into
# an include folder of the target's own in the build tree. Public (interface
# for an interface library) unless PRIVATE: whoever links the target sees
# them, a target that does not link it fails to compile its include. HEADERS
# names the published headers (default: every .h of the folder, so a new
# header or folder is picked up at the next configure); EXCLUDE leaves some
# to another target of the same folder.
function(kfw_publish_headers target)
  cmake_parse_arguments(ARG "PRIVATE" "FOLDER" "HEADERS;EXCLUDE" ${ARGN})
  if(NOT DEFINED ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(source ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  if(NOT ARG_HEADERS)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
  endif()
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM ARG_HEADERS ${ARG_EXCLUDE})
  endif()

  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(into ${root}/${ARG_FOLDER})
  # Links of headers that left the folder must not linger.
  file(GLOB stale ${into}/*.h)
  if(stale)
    file(REMOVE ${stale})
  endif()
  file(MAKE_DIRECTORY ${into})
  foreach(header ${ARG_HEADERS})
    file(CREATE_LINK ${source}/${header} ${into}/${header} SYMBOLIC)
  endforeach()

  get_target_property(type ${target} TYPE)
  if(ARG_PRIVATE)
    set(scope PRIVATE)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# kfw_publish_source_folders(<target> <sources...>): privately, the headers
# of every folder the target's sources are in (a test program's fixtures).
function(kfw_publish_source_folders target)
  set(folders)
  foreach(file ${ARGN})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(folder ${file} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    if(NOT folder MATCHES "^\\.\\.")
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    kfw_publish_headers(${target} PRIVATE FOLDER ${folder})
  endforeach()
endfunction()

# kfw_refuse_tree_includes(): fails the configure when a target of the tree
# takes the top of the tree as an include folder, which would hand every
# module's headers to it and to whoever links it. Called once every folder
# has been added.
function(kfw_refuse_tree_includes)
  set(folders ${PROJECT_SOURCE_DIR})
  set(offenders)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(includes ${target} ${property})
        if(includes)
          list(TRANSFORM includes REPLACE "/$" "")
          if(PROJECT_SOURCE_DIR IN_LIST includes)
            list(APPEND offenders ${target})
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(offenders)
    list(REMOVE_DUPLICATES offenders)
    message(SEND_ERROR "The top of the tree is an include folder of: ${offenders}. "
                       "A library hands on its own headers with kfw_publish_headers.")
  endif()
endfunction()

# kfw_embed_package(<target> <package folder> [FUNCTION <name>])
#
# Builds the static library <target> holding the update package of the
# folder as the updater's resource store, with
#   kfw::EmbeddedResources kfw::<name>()   (default MakePackageResources)
# returning it. The folder's format is described in resources/README.md.
# The glossary table, the glossary library and the AutoPlay-cancel library
# come from their targets (kfw_glossary_table, KesGloss, NembraCancel); a
# target that does not exist leaves its item out with a warning.

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KFW_EMBED_PACKAGE_TOOL ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_package.py)

function(kfw_embed_package target package_dir)
  cmake_parse_arguments(ARG "" "FUNCTION" "" ${ARGN})
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION MakePackageResources)
  endif()
  get_filename_component(package_dir "${package_dir}" ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(args --out-dir ${out} --name ${target} --symbol-prefix kfw_${target} --function ${ARG_FUNCTION})
  set(deps ${KFW_EMBED_PACKAGE_TOOL})

  if(NOT EXISTS ${package_dir}/FwUpDate.ini)
    message(FATAL_ERROR "kfw_embed_package: ${package_dir} has no FwUpDate.ini")
  endif()
  list(APPEND args --descriptor ${package_dir}/FwUpDate.ini)
  list(APPEND deps ${package_dir}/FwUpDate.ini)

  # Wizard pictures, each optional.
  foreach(picture 161:Wizard1.jpg 159:Wizard2.jpg 160:Wizard3.jpg)
    string(REPLACE ":" ";" picture "${picture}")
    list(GET picture 0 id)
    list(GET picture 1 name)
    if(EXISTS ${package_dir}/${name})
      list(APPEND args --item ${id}=${package_dir}/${name})
      list(APPEND deps ${package_dir}/${name})
    else()
      message(WARNING "kfw_embed_package(${target}): no ${name} in ${package_dir}; resource ${id} left out")
    endif()
  endforeach()

  # Glossary table: the package's own, else the one the build makes.
  if(EXISTS ${package_dir}/Glossaries.txt)
    list(APPEND args --item 206=${package_dir}/Glossaries.txt)
    list(APPEND deps ${package_dir}/Glossaries.txt)
  elseif(TARGET kfw_glossary_table)
    list(APPEND args --item 206=${CMAKE_BINARY_DIR}/resources/Glossaries.txt)
    list(APPEND deps kfw_glossary_table ${CMAKE_BINARY_DIR}/resources/Glossaries.txt)
  else()
    message(WARNING "kfw_embed_package(${target}): no target kfw_glossary_table; resource 206 left out")
  endif()

  foreach(library 207:KesGloss 165:NembraCancel)
    string(REPLACE ":" ";" library "${library}")
    list(GET library 0 id)
    list(GET library 1 name)
    if(TARGET ${name} AND CMAKE_STRIP)
      # The updater writes these libraries out on every run: they go in
      # without symbols and debug information (the build tree keeps both).
      set(stripped ${out}/libraries/${name}.dll)
      add_custom_command(
        OUTPUT ${stripped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/libraries
        COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${stripped} $<TARGET_FILE:${name}>
        DEPENDS ${name} $<TARGET_FILE:${name}>
        COMMENT "Stripping ${name} for the package"
        VERBATIM)
      list(APPEND args --item ${id}=${stripped})
      list(APPEND deps ${stripped})
    elseif(TARGET ${name})
      list(APPEND args --item ${id}=$<TARGET_FILE:${name}>)
      list(APPEND deps ${name} $<TARGET_FILE:${name}>)
    else()
      message(WARNING "kfw_embed_package(${target}): no target ${name}; resource ${id} left out")
    endif()
  endforeach()

  # Contents: generated at build time, or every file of contents/.
  if(EXISTS ${package_dir}/GeneratedContents.ini)
    list(APPEND args --contents-generator ${package_dir}/GeneratedContents.ini)
    list(APPEND deps ${package_dir}/GeneratedContents.ini)
  elseif(IS_DIRECTORY ${package_dir}/contents)
    file(GLOB_RECURSE contents CONFIGURE_DEPENDS ${package_dir}/contents/*)
    list(APPEND args --contents-dir ${package_dir}/contents)
    list(APPEND deps ${contents})
  else()
    message(WARNING "kfw_embed_package(${target}): ${package_dir} has no contents; resource 250 left out")
  endif()

  add_custom_command(
    OUTPUT ${out}/${target}.S ${out}/${target}.cpp ${out}/FwUpDate.ini
    COMMAND Python3::Interpreter ${KFW_EMBED_PACKAGE_TOOL} ${args}
    DEPENDS ${deps}
    COMMENT "Embedding update package ${package_dir}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${target}.S ${out}/${target}.cpp)
  target_link_libraries(${target} PUBLIC kfw_platform_linux)
  # The descriptor as embedded, for tests that compare it with the store.
  set_target_properties(${target} PROPERTIES KFW_PACKAGE_DIR ${package_dir} KFW_PACKAGE_OUT_DIR ${out})
endfunction()

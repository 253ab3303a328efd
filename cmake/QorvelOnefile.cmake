# qorvel_add_onefile: turns a main library (a DLL target or file), or an
# existing program, plus other files into one self-contained executable,
# through the packer.
#
#   qorvel_add_onefile(<name>
#     MAIN <dll target or path>          the library that exports run_code
#     | EXE <exe target or path>          or an existing x86-64 program; one
#                                         inside ROOT is packed where it lies
#                                         there, any other at the top level
#     [ROOT <dir>]                        a directory packed recursively
#     [FILES <file or target>...]         more files, packed at the top level
#     [OUTPUT_DIRECTORY <dir>]            where <name>.exe goes (default: current binary dir)
#     [RUN_DIR <template>]                the run directory's template (--run-dir)
#     [REUSE [KEEP_OTHER_VERSIONS]]       unpack once and reuse the directory
#                                         (--reuse, --keep-other-versions)
#     [ARGS <text>...]                    arguments placed before the user's own (--arg)
#     [ENV <NAME=VALUE>...]               variables set for the application (--env)
#     [CWD <inherit|run-dir|program-dir|launcher-dir>]
#                                         the application's working directory (--cwd)
#     [OPTIONS <packer options>...])      e.g. --level 19 --long --company "ACME" --icon app.png
#
# Variables: QORVEL_PACK (the qorvel-pack program) and QORVEL_SDK_DIR (the
# launcher SDK directory). The target <name> builds <name>.exe. OPTIONS go to
# `qorvel-pack build` unchanged, except that the files of --icon,
# --sign-cert, --sign-key, --sign-pkcs12 and --sign-password-file (also in
# the --name=FILE form) are made absolute from the calling CMakeLists.txt's
# directory and become dependencies, so a changed icon or key repacks.
function(qorvel_add_onefile name)
  cmake_parse_arguments(ARG "REUSE;KEEP_OTHER_VERSIONS" "MAIN;EXE;ROOT;OUTPUT_DIRECTORY;RUN_DIR;CWD"
                        "FILES;OPTIONS;ARGS;ENV" ${ARGN})
  if(NOT ARG_MAIN AND NOT ARG_EXE OR ARG_MAIN AND ARG_EXE)
    message(FATAL_ERROR "qorvel_add_onefile(${name}): one of MAIN and EXE is required")
  endif()
  if(NOT QORVEL_PACK)
    find_program(QORVEL_PACK qorvel-pack REQUIRED)
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_OUTPUT_DIRECTORY)
    set(out_dir ${ARG_OUTPUT_DIRECTORY})
  endif()
  set(output ${out_dir}/${name}.exe)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}.root)

  set(depends)
  set(stage_commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${stage})
  if(ARG_ROOT)
    file(GLOB_RECURSE root_files CONFIGURE_DEPENDS ${ARG_ROOT}/*)
    list(APPEND depends ${root_files})
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_ROOT} ${stage})
  endif()

  if(ARG_MAIN)
    set(what --main ${ARG_MAIN})
    if(TARGET ${ARG_MAIN})
      set(what --main $<TARGET_FILE:${ARG_MAIN}>)
      list(APPEND depends ${ARG_MAIN})
    endif()
  elseif(TARGET ${ARG_EXE})
    list(APPEND depends ${ARG_EXE})
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${ARG_EXE}> ${stage}/)
    set(what --exe ${stage}/$<TARGET_FILE_NAME:${ARG_EXE}>)
  else()
    # The packer wants the program inside the root it is given: the staged
    # copy of ROOT, or the program copied to the stage's top level.
    cmake_path(ABSOLUTE_PATH ARG_EXE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(relative "")
    if(ARG_ROOT)
      cmake_path(ABSOLUTE_PATH ARG_ROOT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                 OUTPUT_VARIABLE root)
      cmake_path(IS_PREFIX root ${ARG_EXE} NORMALIZE exe_in_root)
      if(exe_in_root)
        cmake_path(RELATIVE_PATH ARG_EXE BASE_DIRECTORY ${root} OUTPUT_VARIABLE relative)
      endif()
    endif()
    if(relative STREQUAL "")
      list(APPEND depends ${ARG_EXE})
      list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${ARG_EXE} ${stage}/)
      cmake_path(GET ARG_EXE FILENAME relative)
    endif()
    set(what --exe ${stage}/${relative})
  endif()
  foreach(file IN LISTS ARG_FILES)
    if(TARGET ${file})
      list(APPEND depends ${file})
      set(file $<TARGET_FILE:${file}>)
    else()
      list(APPEND depends ${file})
    endif()
    list(APPEND stage_commands COMMAND ${CMAKE_COMMAND} -E copy ${file} ${stage}/)
  endforeach()

  # Options that name an input file: made absolute from the caller's
  # directory and made dependencies, so a changed file repacks.
  set(file_options --icon --sign-cert --sign-key --sign-pkcs12 --sign-password-file)
  set(options)
  set(file_next FALSE)
  foreach(option IN LISTS ARG_OPTIONS)
    set(prefix "")
    set(named_file "")
    if(file_next)
      set(named_file ${option})
    elseif(option MATCHES "^(--[a-z0-9-]+)=(.*)$")
      set(option_name ${CMAKE_MATCH_1})
      set(option_value ${CMAKE_MATCH_2})
      if(option_name IN_LIST file_options)
        set(prefix "${option_name}=")
        set(named_file ${option_value})
      endif()
    endif()
    if(NOT named_file STREQUAL "")
      cmake_path(ABSOLUTE_PATH named_file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND depends ${named_file})
      set(option "${prefix}${named_file}")
    endif()
    set(file_next FALSE)
    if(option IN_LIST file_options)
      set(file_next TRUE)
    endif()
    list(APPEND options "${option}")
  endforeach()

  if(ARG_RUN_DIR)
    list(APPEND options --run-dir "${ARG_RUN_DIR}")
  endif()
  if(ARG_REUSE)
    list(APPEND options --reuse)
  endif()
  if(ARG_KEEP_OTHER_VERSIONS)
    list(APPEND options --keep-other-versions)
  endif()
  if(ARG_CWD)
    list(APPEND options --cwd ${ARG_CWD})
  endif()
  # Each in the --name=value form, so that a text starting with "-" stays a
  # value. The arguments come last: a CMake list reads a backslash before
  # ";" as an escape, so only the last of them may end in one.
  foreach(variable IN LISTS ARG_ENV)
    list(APPEND options "--env=${variable}")
  endforeach()
  foreach(argument IN LISTS ARG_ARGS)
    list(APPEND options "--arg=${argument}")
  endforeach()

  set(sdk_args)
  if(QORVEL_SDK_DIR)
    set(sdk_args --sdk ${QORVEL_SDK_DIR})
  endif()
  if(TARGET qorvel_launcher)
    list(APPEND depends qorvel_launcher)
  endif()
  if(ARG_EXE AND TARGET qorvel_program_main)
    list(APPEND depends qorvel_program_main)
  endif()
  add_custom_command(OUTPUT ${output}
    ${stage_commands}
    COMMAND ${QORVEL_PACK} build ${what} --root ${stage} ${sdk_args} --quiet
            ${options} -o ${output}
    DEPENDS ${depends} ${QORVEL_PACK}
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()

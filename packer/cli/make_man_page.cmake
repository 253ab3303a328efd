# Writes qorvel-pack's man page from the packer's own help texts: the
# top-level --help, then each command's --help, verbatim in no-fill blocks.
#   cmake -DPACKER=qorvel-pack -DVERSION=x.y.z -DOUTPUT=qorvel-pack.1 -P make_man_page.cmake

function(help_text out)
  execute_process(COMMAND ${PACKER} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qorvel-pack ${ARGN} --help failed: ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text as roff shows it literally: backslashes and minus signs escaped
# (an unescaped "-" may be set as a hyphen, so options could not be copied),
# and no line may start with a control character.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_text(top)
roff_literal(page_top "${top}")
set(page ".TH QORVEL\\-PACK 1 \"\" \"qorvel ${VERSION}\" \"User Commands\"
.SH NAME
qorvel\\-pack \\- pack a Windows application into one self\\-contained executable
.SH DESCRIPTION
${page_top}.SH COMMANDS
")

# The commands are the indented words under "Commands:" in the top text.
string(REGEX MATCH "\nCommands:\n(  [a-z]+ [^\n]*\n)+" commands "${top}")
string(REGEX MATCHALL "\n  [a-z]+ " commands "${commands}")
if(NOT commands)
  message(FATAL_ERROR "no commands found in qorvel-pack --help")
endif()
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  help_text(text ${command})
  roff_literal(text "${text}")
  string(APPEND page ".SS ${command}\n${text}")
endforeach()
file(WRITE ${OUTPUT} "${page}")

# Fails when a source folder includes a layer it must not know: the windows never see the
# program's entry (app), the core sees neither Qt nor the windows nor the entry, and the
# simulator stays apart from the robot's code.
# Run: cmake -DSOURCE_DIR=<project root> -P check_layers.cmake
set(rules
  "src/ui|#include \"app/"
  "src/core|#include \"app/"
  "src/core|#include \"ui/"
  "src/core|#include <Q"
  "src/core|#include \"Q"
  "sim|#include \"core/"
  "sim|#include \"app/"
  "sim|#include \"ui/")
set(faults "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 needle)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp
    ${SOURCE_DIR}/${folder}/*.c)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      string(REGEX REPLACE "#[ \t]*include[ \t]*" "#include " normal "${line}")
      string(STRIP "${normal}" normal)
      string(FIND "${normal}" "${needle}" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(APPEND faults "  ${shown}: ${normal}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes across the layers:\n${faults}")
endif()

# Fails when the robot, the plug-in host or the settings reach curl, OpenSSL or GMP through
# their link dependencies: they work on text alone. Configures the project afresh in a scratch
# folder with --graphviz and reads each target's dependency graph (direct and transitive).
# Run: cmake -DSOURCE_DIR=<project root> -DSCRATCH_DIR=<empty folder> -DGENERATOR=<generator>
#            -P check_link_graph.cmake
set(targets core_robot core_plugins core_settings)
set(forbidden "curl|openssl|ssl|crypto|gmp")

file(REMOVE_RECURSE ${SCRATCH_DIR})
file(MAKE_DIRECTORY ${SCRATCH_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR} -G ${GENERATOR}
          -DNOVREL_BUILD_UI=OFF -DNOVREL_BUILD_BENCH=OFF --graphviz=${SCRATCH_DIR}/links.dot
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Configuring for the link graph failed:\n${output}")
endif()

set(faults "")
foreach(target ${targets})
  set(graph ${SCRATCH_DIR}/links.dot.${target})
  if(NOT EXISTS ${graph})
    message(FATAL_ERROR "No link graph for ${target} (${graph})")
  endif()
  file(STRINGS ${graph} labels REGEX "label = \"")
  foreach(line ${labels})
    string(REGEX REPLACE ".*label = \"([^\"]*)\".*" "\\1" label "${line}")
    string(TOLOWER "${label}" lower)
    if(lower MATCHES "${forbidden}")
      string(APPEND faults "  ${target} -> ${label}\n")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${SCRATCH_DIR})
if(faults)
  message(FATAL_ERROR "Text-only subsystems reach network or digest libraries:\n${faults}")
endif()

# Installs the build into a fresh folder, as a player's `cmake --install` does, and checks the
# binary, the icon and the desktop entry found there: named for the build's channel, and an entry
# the freedesktop.org validator accepts (an error or a warning fails). Then configures the same
# sources for the other signed channel and checks that its binary and entry carry names of their
# own, so installing one never replaces the other.
#   cmake -DBUILD=<build folder> -DSOURCE=<native folder> -DPREFIX=<empty folder> -DPROGRAM=<program name>
#         -DPRODUCT=<product name> -DCHANNEL=<channel> -DVALIDATE=<desktop-file-validate> -P desktop_entry_test.cmake
function(check_entry entry program product)
  if(NOT EXISTS "${entry}")
    message(FATAL_ERROR "no desktop entry at ${entry}")
  endif()
  execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT valid EQUAL 0 OR said MATCHES "(error|warning):")
    message(FATAL_ERROR "desktop-file-validate refused ${entry}:\n${said}")
  endif()
  file(READ "${entry}" text)
  foreach(line "Name=${product}" "Exec=${program}" "Icon=${program}" "StartupWMClass=${program}" "StartupNotify=true")
    string(FIND "${text}" "\n${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${entry} has no line ${line}:\n${text}")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file "bin/${PROGRAM}" "share/icons/hicolor/256x256/apps/${PROGRAM}.png")
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "the install holds no ${file}")
  endif()
endforeach()
check_entry("${PREFIX}/share/applications/${PROGRAM}.desktop" "${PROGRAM}" "${PRODUCT}")
file(REMOVE_RECURSE "${PREFIX}")

# The other channel's build, configured only: its entry is generated and its binary named then.
if(CHANNEL STREQUAL "stable")
  set(other preview)
  set(other_program torvane-launcher)
  set(other_product "Torvane Preview")
else()
  set(other stable)
  set(other_program torvane-launcher-stable)
  set(other_product "Torvane Stable")
endif()
set(other_build "${PREFIX}-${other}")
file(REMOVE_RECURSE "${other_build}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${other_build}" -G Ninja -DTORVANE_CHANNEL=${other}
                        -DTORVANE_BUILD_TESTS=OFF
                RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE said)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring a ${other} build failed:\n${said}")
endif()
check_entry("${other_build}/app/${other_program}.desktop" "${other_program}" "${other_product}")
file(READ "${other_build}/build.ninja" rules)
string(FIND "${rules}" "build app/${other_program}:" at)
if(at EQUAL -1 OR other_program STREQUAL PROGRAM)
  message(FATAL_ERROR "the ${other} build does not name its binary ${other_program}")
endif()
file(REMOVE_RECURSE "${other_build}")

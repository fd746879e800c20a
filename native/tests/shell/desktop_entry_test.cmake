# Installs the build into a fresh folder, as a player's `cmake --install` does, and checks the
# desktop entry found there with the freedesktop.org validator: an error or a warning fails.
#   cmake -DBUILD=<build folder> -DPREFIX=<empty folder> -DVALIDATE=<desktop-file-validate> -P desktop_entry_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
set(entry "${PREFIX}/share/applications/torvane-launcher.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT valid EQUAL 0 OR said MATCHES "(error|warning):")
  message(FATAL_ERROR "desktop-file-validate refused ${entry}:\n${said}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# Installs the build into a prefix of its own and checks what a desktop finds there: the
# program, its desktop file, and the icon that file names as a scalable hicolor icon.
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P InstallTest.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(desktop "${PREFIX}/share/applications/lunavo.desktop")
foreach(path "${PREFIX}/bin/lunavo" "${desktop}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(STRINGS "${desktop}" iconLines REGEX "^Icon=")
list(LENGTH iconLines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the desktop file names ${count} icons")
endif()
string(REGEX REPLACE "^Icon=" "" icon "${iconLines}")
set(iconFile "${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg")
if(NOT EXISTS "${iconFile}")
  message(FATAL_ERROR "the icon the desktop file names (${icon}) is not installed at ${iconFile}")
endif()
file(READ "${iconFile}" svg)
if(NOT svg MATCHES "^<svg [^>]*xmlns=\"http://www.w3.org/2000/svg\"" OR NOT svg MATCHES "</svg>[ \n]*$")
  message(FATAL_ERROR "${iconFile} is not an SVG image")
endif()
message(STATUS "installed: bin/lunavo, ${desktop}, ${iconFile}")

# Installs the build into a fresh prefix and checks what lands there.
# cmake -DBUILD_DIR=<build folder> -DSOURCE_DIR=<source folder> -DPREFIX=<prefix> -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# The program with the shared objects it loads from beside itself: the simulated oscilloscope and
# the example import plug-in.
set(expected bin/morvane bin/libqlmpicosim.so bin/libmorvane_textimport.so share/applications/morvane.desktop
  share/icons/hicolor/scalable/apps/morvane.svg)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/morvane.png)
endforeach()
file(GLOB examples RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/*.mrvx)
list(LENGTH examples count)
if(count EQUAL 0)
  message(FATAL_ERROR "no examples in ${SOURCE_DIR}/examples")
endif()
foreach(example ${examples})
  list(APPEND expected share/morvane/examples/${example})
endforeach()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
foreach(example ${examples})
  file(SHA256 ${SOURCE_DIR}/examples/${example} a)
  file(SHA256 ${PREFIX}/share/morvane/examples/${example} b)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "installed example differs: ${example}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/morvane.desktop
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop entry: ${out}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})

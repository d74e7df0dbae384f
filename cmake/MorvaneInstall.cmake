# What `cmake --install` puts beside the program (its own rule is in ui/CMakeLists.txt, the
# simulated oscilloscope's and the example import plug-in's beside their targets):
# the example waveforms and the auto-setup templates, which the program copies into the
# settings folder at start-up, the help pages, the desktop entry and the icon.
#
# The program looks for its bundled folders in <program folder>/../share/morvane/, so the
# data goes to share/ whatever the platform's data folder is called.
# The PNG icons are renderings of desktop/morvane.svg (rsvg-convert -w N -h N).

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/morvane/examples
  FILES_MATCHING PATTERN "*.mrvx")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/autosetups/ DESTINATION share/morvane/autosetups
  FILES_MATCHING PATTERN "*.xml" PATTERN "*.jpg")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/ DESTINATION share/morvane/help
  FILES_MATCHING PATTERN "*.html" PATTERN "*.css")
install(FILES ${CMAKE_SOURCE_DIR}/desktop/morvane.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/desktop/morvane.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/desktop/icons/${size}x${size}/morvane.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# morvane_layer(NAME [DEPENDS layer...] [FOLDERS folder...] [EXCLUDE folder...])
# One static library from every .cpp in the folder (sub-folders included,
# except those that build run-time loaded objects of their own). Headers are
# included by name from the layer's folder and from each of its FOLDERS.
function(morvane_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE;FOLDERS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${ex}/")
  endforeach()
  if(NOT srcs)
    # A layer whose sources have not been written yet still links.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "namespace { [[maybe_unused]] int unused = 0; }\n")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder ${ARG_FOLDERS})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# zephryn_windows_resources(TARGET DESCRIPTION): gives the Windows program
# TARGET what Windows shows in its file's properties, and what installers
# and virus scanners read: a version resource (the version from
# project(), the program's name and DESCRIPTION) and an application
# manifest, compiled by the resource compiler (mingw's windres). The
# caller's directory has enabled the RC language.
function(zephryn_windows_resources target description)
  set(zephryn_program ${target})
  set(zephryn_description ${description})
  set(zephryn_manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.manifest.in ${zephryn_manifest} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${zephryn_manifest})
endfunction()

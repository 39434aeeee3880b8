# zephryn_gzip(TARGET FILE): a target, built by default, that compresses
# FILE into FILE.gz beside it as Debian does: gzip -9n, the most
# compression and no name or time stamp, so the same file always gives the
# same bytes.
find_program(ZEPHRYN_GZIP gzip REQUIRED)
function(zephryn_gzip target file)
  add_custom_command(OUTPUT ${file}.gz COMMAND ${ZEPHRYN_GZIP} -9nkf ${file} DEPENDS ${file}
    COMMENT "Compressing ${file}")
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

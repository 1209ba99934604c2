# The Debian package (make package: CPack, DEB generator).
#
#   /usr/bin                               curvefit, bootfit, curvecalc (stripped)
#   /usr/share/man/man1                    their manual pages, gzip -9n
#   /usr/share/bash-completion/completions one completion file per program
#   /usr/share/doc/curvefit-suite          README.md (and its picture), the
#                                          examples, copyright, changelog.gz
# The version is that of project(); the dependencies come from
# dpkg-shlibdeps.  .ci/package_check.sh checks the result with lintian and
# runs it from a dpkg -x root.

set(FIT_PACKAGE_NAME curvefit-suite)
set(FIT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${FIT_PACKAGE_NAME})
find_program(FIT_GZIP gzip REQUIRED)

# Manual pages and the changelog go in compressed, without a time stamp, so
# that the same sources give the same package.
set(FIT_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-files)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${FIT_PACKAGE_STAGE}/changelog @ONLY)
set(compressed "")
foreach(file IN LISTS FIT_MAN_PAGES ITEMS ${FIT_PACKAGE_STAGE}/changelog)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${FIT_GZIP} -9nkf ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND compressed ${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

list(TRANSFORM FIT_MAN_PAGES APPEND .gz OUTPUT_VARIABLE man_pages_gz)
install(FILES ${man_pages_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(program curvefit bootfit curvecalc)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash_completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
  ${FIT_PACKAGE_STAGE}/changelog.gz DESTINATION ${FIT_DOC_DIR})
# The README's picture, at the path the README names.
install(FILES ${CMAKE_SOURCE_DIR}/docs/puromycin-fit.svg DESTINATION ${FIT_DOC_DIR}/docs)
install(FILES
  ${CMAKE_SOURCE_DIR}/examples/README.md
  ${CMAKE_SOURCE_DIR}/examples/plateau.cst ${CMAKE_SOURCE_DIR}/examples/plateau.dat
  ${CMAKE_SOURCE_DIR}/examples/puromycin.cst ${CMAKE_SOURCE_DIR}/examples/puromycin.dat
  ${CMAKE_SOURCE_DIR}/examples/puromycin.csv
  DESTINATION ${FIT_DOC_DIR}/examples)
# The batch script is run as a command (mode 0755), as the README shows.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/batch.sh DESTINATION ${FIT_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Curve-fitting suite developers <curvefit-suite@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fit a plateau curve to measurements, with bootstrap spreads")
set(CPACK_PACKAGE_DESCRIPTION "\
Three console programs for saturation data (Michaelis-Menten, Langmuir,
one-site binding) in log10 form: curvefit fits the two-parameter plateau
model by a downhill simplex search in 80-bit extended precision and reports
every point with its residual; bootfit refits it on bootstrap replicates of
the data and reports each parameter with its bootstrap spread; curvecalc
tabulates a fixed four-parameter model.  Every program checks its input
files on request (--check) and can draw its result as an SVG picture.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)

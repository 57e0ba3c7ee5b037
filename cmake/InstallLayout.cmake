# Where `cmake --install` puts things, relative to the prefix. Every path the
# installed files use to find each other is relative too (RPATH $ORIGIN, the
# program's plug-in lookup, the pkg-config prefix), so an installed tree
# works wherever it is moved or unpacked.
include(GNUInstallDirs)

# The plug-in is loaded, never linked: it lives in a folder of its own.
set(SFILTER_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/sfilter)
set(SFILTER_INSTALL_HOST_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/sfilter)
set(SFILTER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/sfilter)
set(SFILTER_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(RELATIVE_PATH SFILTER_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH SFILTER_BIN_TO_PLUGINDIR /${CMAKE_INSTALL_BINDIR} /${SFILTER_INSTALL_PLUGINDIR})
file(RELATIVE_PATH SFILTER_PLUGINDIR_TO_LIB /${SFILTER_INSTALL_PLUGINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH SFILTER_PKGCONFIGDIR_TO_PREFIX /${SFILTER_INSTALL_PKGCONFIGDIR} /)
foreach(relative SFILTER_BIN_TO_LIB SFILTER_BIN_TO_PLUGINDIR SFILTER_PLUGINDIR_TO_LIB
                 SFILTER_PKGCONFIGDIR_TO_PREFIX)
  string(REGEX REPLACE "/$" "" ${relative} "${${relative}}")
endforeach()

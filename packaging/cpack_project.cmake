# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it makes any package, so
# that a package made twice from one commit is the same bytes: every date in
# it is SOURCE_DATE_EPOCH (the last commit's time where it is not set,
# cmake/source_date_epoch.cmake), which cpack gives each file, folder and ar
# member; and the time zone is UTC, since a zip stores DOS times, which are
# local. The rest that a package is made of is the umask, which cpack's ar
# members follow: packaging/release.sh makes the packages under 022. The
# Debian packages' own work is in debian_cpack.cmake.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_CCDMORPH_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CCDMORPH_SOURCE_DATE_EPOCH})
endif()
set(ENV{TZ} UTC0)
if(CPACK_GENERATOR STREQUAL "DEB")
  include(${CMAKE_CURRENT_LIST_DIR}/debian_cpack.cmake)
endif()

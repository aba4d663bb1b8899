# The source release, made in a configured build directory by
#   cpack --config CPackSourceConfig.cmake
# as ccdmorph-VERSION.tar.gz: the source tree without what .gitignore leaves
# out (build trees, caches, the Quick start's sample.fit) and without git's
# own files (.git is a file in a worktree). CI checks that it holds exactly
# the committed files, and builds and tests it away from any checkout.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ccdmorph-${PROJECT_VERSION})
# The patterns are matched against absolute names: anchored at the source
# directory, so that a checkout inside a folder named build still packs.
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" source_root
  "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "")
foreach(pattern IN ITEMS "\\.git$" "\\.git/" "build/" "build-[^/]*/"
                         ".*/__pycache__/" "sample\\.fit$")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${source_root}/${pattern}")
endforeach()
# CPack writes them into CPackSourceConfig.cmake as they are, to be read as
# CMake strings again: each backslash is doubled for that reading.
string(REPLACE "\\" "\\\\" CPACK_SOURCE_IGNORE_FILES "${CPACK_SOURCE_IGNORE_FILES}")

# SHA256SUMS of the release's artifacts in DIR, and the package managers'
# manifests, written from the templates beside this file with the version
# and each artifact's sha256 filled in: Homebrew's formula (ccdmorph.rb,
# for the source release), and where the Windows zip is there Scoop's
# (ccdmorph.json) and winget's (winget/). A checksum cannot be written into
# the tarball that it checks: these are made beside it, for publishing.
# Called by packaging/release.sh:
#   cmake -DDIR=... -DVERSION=1.1.0 -DDOWNLOAD_URL=... -DHOMEPAGE=... -P packaging/manifests.cmake
foreach(variable IN ITEMS DIR VERSION DOWNLOAD_URL HOMEPAGE)
  if(NOT ${variable})
    message(FATAL_ERROR "manifests.cmake: -D${variable}=... is missing")
  endif()
endforeach()
set(templates ${CMAKE_CURRENT_LIST_DIR})

# Each artifact, by name; sha256sum -c reads the file back.
file(GLOB artifacts RELATIVE ${DIR} ${DIR}/*.tar.gz ${DIR}/*.deb ${DIR}/*.zip)
list(SORT artifacts)
set(sums "")
foreach(name IN LISTS artifacts)
  file(SHA256 ${DIR}/${name} sha256)
  string(APPEND sums "${sha256}  ${name}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS "${sums}")

set(source ${DIR}/ccdmorph-${VERSION}.tar.gz)
if(NOT EXISTS ${source})
  message(FATAL_ERROR "manifests.cmake: ${source} is missing")
endif()
file(SHA256 ${source} SOURCE_SHA256)
configure_file(${templates}/homebrew/ccdmorph.rb.in ${DIR}/ccdmorph.rb @ONLY)

set(zip ${DIR}/ccdmorph-${VERSION}-win64.zip)
if(EXISTS ${zip})
  file(SHA256 ${zip} ZIP_SHA256)
  # winget writes its checksums in capitals.
  string(TOUPPER ${ZIP_SHA256} ZIP_SHA256_UPPER)
  configure_file(${templates}/scoop/ccdmorph.json.in ${DIR}/ccdmorph.json @ONLY)
  foreach(part IN ITEMS "" .installer .locale.en-US)
    configure_file(${templates}/winget/ccdmorph.ccdmorph${part}.yaml.in
      ${DIR}/winget/ccdmorph.ccdmorph${part}.yaml @ONLY)
  endforeach()
endif()

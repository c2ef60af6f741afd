# CPack pre-build script of check_msi.sh's second MSI: a later release's
# sync.exe and README.txt differ from this build's. Bytes after the end of
# an exe's image do not change how it runs.
file(APPEND "${CPACK_TEMPORARY_DIRECTORY}/sync.exe" "later release")
file(APPEND "${CPACK_TEMPORARY_DIRECTORY}/README.txt" "later release\r\n")

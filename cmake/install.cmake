# Install rules and the Debian package for korvalt and korvund.
include(GNUInstallDirs)

# The version the programs print for --version.
target_compile_definitions(korv_coder PRIVATE KORV_VERSION="${PROJECT_VERSION}")

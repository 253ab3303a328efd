# Sourced by the Wine scripts: one prefix inside the build tree, Wine quiet.
export WINEPREFIX=${QORVEL_WINEPREFIX:?QORVEL_WINEPREFIX not set}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

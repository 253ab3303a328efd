# find_package(Qorvel): the installed packer as the imported target
# Qorvel::qorvel-pack, and qorvel_add_onefile packing with it. The packer
# finds the launcher SDK installed beside it by itself.
include(${CMAKE_CURRENT_LIST_DIR}/QorvelTargets.cmake)
if(NOT QORVEL_PACK)
  set(QORVEL_PACK Qorvel::qorvel-pack)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/QorvelOnefile.cmake)

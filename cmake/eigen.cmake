# Eigen 3.3 or later (header-only), as Debian's libeigen3-dev installs it.
# On a machine without it the configure step runs cmake/install_eigen.sh,
# which installs that package with apt-get (as root on Debian), and looks
# again; elsewhere it stops with what to install.
find_package(Eigen3 3.3 CONFIG QUIET)
if(NOT Eigen3_FOUND)
  message(STATUS "Eigen 3 not found: installing libeigen3-dev (cmake/install_eigen.sh)")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_eigen.sh
                  RESULT_VARIABLE eigen_install_status)
  find_package(Eigen3 3.3 CONFIG QUIET)
  if(NOT Eigen3_FOUND)
    message(FATAL_ERROR "Eigen 3 is needed and could not be installed (status "
            "${eigen_install_status}): install Debian's libeigen3-dev, or point "
            "Eigen3_DIR at an Eigen 3.3+ installation")
  endif()
endif()

# Who a system instance of a driver runs as, who may call it, and where it keeps its files.
# The packages (packaging/) and the programs themselves (--regserver --system, the program
# folder of a system instance) read the same settings, so they always agree.
set(VNT_SERVICE_USER "vnt" CACHE STRING "System user the driver services run as")
set(VNT_SERVICE_GROUP "vnt" CACHE STRING "Primary group of the service user")
set(VNT_OPERATORS_GROUP "vnt-operators" CACHE STRING
    "Group whose members may call the drivers on the system bus")
# systemd's StateDirectory= is always below /var/lib, whatever the install prefix.
set(VNT_STATE_ROOT "/var/lib/vantrel")
# Where the drivers' folders are linked for administrators who look for configuration in /etc.
set(VNT_CONFIG_ROOT "/etc/vantrel")

# The settings a program needs, as compile definitions of `target`.
function(vnt_service_definitions target)
  target_compile_definitions(${target} PRIVATE
    VNT_SERVICE_USER="${VNT_SERVICE_USER}"
    VNT_OPERATORS_GROUP="${VNT_OPERATORS_GROUP}"
    VNT_STATE_ROOT="${VNT_STATE_ROOT}")
endfunction()

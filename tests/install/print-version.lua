-- Run by an installed tamoipc-host: prints the Lua version it is built for
-- (the checks compare it with the version the build or package was made for).
print(_VERSION)
host.quit()

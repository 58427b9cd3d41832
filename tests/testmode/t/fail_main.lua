-- Fails: the main chunk raises.
require "TamoIPC"
error("no setting for the destination")

# The cases that take longest, with about how many seconds each takes in the
# slower of the two builds. ctest starts the costliest first when it runs in
# parallel; on a fresh checkout it has no timings of its own yet and would
# start these in the order they are listed, the soak near the very end, and
# leave the other cores idle while it ran. Included by CTest after the test
# suites' own lists (tests/CMakeLists.txt); names missing from a build are
# passed over.
set(fernhop_slow_tests
    "BotSoak.ChurnAgainstARealServerKeepsMemoryFlatAndEveryResultOnce|106"
    "OnlineRaceNight.TwoClientsAndABotRaceATrailToTheStoredStandings|53"
    "OnlineRaceNight.TheBotRacesOverTheWebSocketBesideTwoClients|53"
    "PacketSize.FortyRunnerLobbyFitsOnEveryCourse|33"
    "BotRaceTest.HostAndJoinersOnBothTransportsRaceToOneStoredResult|30"
    "fuzz_config_text|26"
    "fernhop_race.pack_of_eight_within_packet_limit|18"
    "CloudSaveService.BothChangedOfflineOfferBothAndEachChoiceKeepsBothCopies|15"
    "NetemRace.DelayAndJitterAloneNeedNoCorrectionAtAllAndLossIsOnlyCounted|13"
    "NetemRace.AfterAFiveSecondBlackoutBothRunnersRaceAgain|13"
    "fuzz_json|11"
    "fuzz_msgpack|11"
    "BotRacePilot.PredictsItsRunnerAcrossAFewTicksOfLagOnEndlessCourses|9"
    "RaceServerLink.HostRacesWithInputsAcknowledgedAndRejoinsAfterTheServerRestarts|8")
foreach(entry IN LISTS fernhop_slow_tests)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 seconds)
  set_tests_properties("${name}" PROPERTIES COST "${seconds}")
endforeach()

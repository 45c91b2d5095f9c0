// TEST requests of the control socket (DIR/control.sock), for tests only; the tool never
// sends them. Each is one line "TEST <request>"; the answer is zero or more lines, then
// "OK" or "ERR <reason>". H is a handset index (0 = the first, the default when left out).
//
//   TEST STATE [H]               "<key> <value>" lines: mode, line, com, plugged, restarts,
//                                app/loader/trx/atmega "<valid 0|1> <version>", keys, bars,
//                                charge, dfu-option, instance-id
//   TEST MODE [H]                the cheap part of STATE: mode, line, com, restarts
//   TEST HISTORY [H]             "SENT <entry>" per thing the host sent, oldest first:
//                                "LINE <AT command line>", "RELAY <byte>", "AVR <letter>",
//                                "TRX PING|HW_VERSION|FILL|ERASE|WRITE|BOOT",
//                                "DFU <bmRequestType> <bRequest> <wValue> <wIndex> <data length>"
//                                (hex, status polls left out) and "DFU RESET"
//   TEST CLEAR-HISTORY [H]       forgets the history
//   TEST CHECKSUM H MEMORY [ADDR LEN]
//                                "CRC32 <8 hex digits>" of MEMORY (trx, atmega, app, loader),
//                                whole or ADDR..ADDR+LEN-1 (numbers in C syntax)
//   TEST FUSES [H]               "FUSES <ext> <high> <low> <lock>" (two hex digits each)
//   TEST FAULT NAME VALUE        arms a fault (names in sim/Faults.h)
//   TEST FAULTS                  "ARMED <name> <value>" and "STRUCK <name> <count>" lines
//   TEST SET H KEY VALUE         changes one property (keys of ApplyScenarioOption that make
//                                sense at run time: bars, charge, model, renumber, restart-ms,
//                                mode phone|ptt|lua, change-needs-restart)
//   TEST RESTART [H]             the handset restarts as after "AT+REBOOT"
//   TEST UNPLUG [H] / TEST PLUG [H]
//                                the USB cable comes out / goes back in
//   TEST SAVE FILE / TEST LOAD FILE
//                                saves all handset states / replaces them and boots them
#pragma once

// The lock order of the library, in one place. A thread takes locks only
// downwards in this table: while it holds one, it takes only locks of a later
// row (and may take again a recursive lock it holds). Every lock waits without
// a time limit (the unload teardown alone uses bounded waits).
//
// clang-format off
// | # | Lock                | One per  | Guards                                   | Taken inside              |
// |---|---------------------|----------|------------------------------------------|---------------------------|
// | 1 | log-choice lock     | process  | choosing the default log folder and name | nothing                   |
// | 2 | registry lock       | process  | changes of the port list; attach and     | nothing                   |
// |   |                     |          | detach sequences (queued, recursive)     |                           |
// | 3 | slave-table lock    | port     | the slave table and attached count       | registry lock             |
// | 4 | command lock        | port     | all traffic on the port: channel, frame  | registry lock             |
// |   |                     |          | buffers, statistics (queued, recursive)  |                           |
// | 5 | port-address lock   | process  | the addresses set with ZET_SetPortDevice | command lock              |
// |   |                     |          | (POSIX)                                  |                           |
// | 6 | port list lock      | process  | the port list for one walk or one change | registry lock             |
// | 7 | log lock            | port log | the log writer, its file and rotation;   | command lock              |
// |   |                     |          | named, shared with other processes       |                           |
// | 8 | log-names lock      | process  | the log folder and file name settings    | log lock, log-choice lock |
// | 9 | local-time lock     | process  | the shared result of localtime           | log lock                  |
// clang-format on
//
// Rows 3, 5, 6, 8 and 9 are leaves: nothing is taken while one is held. The
// drive functions never wait for the registry lock: their port look-up takes
// no lock when it finds the port, and only the port list lock when it does not.
#pragma once

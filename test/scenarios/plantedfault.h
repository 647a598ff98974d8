#pragma once

// Faults a test plants into a run to show that the oracle catches them. They
// act through the engine's signals and the journal, as a broken propagator
// would leave things, after the first run that downloaded a file.

namespace Scenarios {

enum class PlantedFault {
    None,
    CorruptDownload, // a downloaded file's bytes differ, size and time kept (rule 1)
    LoseVersion, // a downloaded version vanishes from both sides and the journal (rule 2)
    LeaveTemporaryFile, // a download's temporary file is left behind (rule 3)
    WriteOutside, // a file beside the sync folder is changed (rule 3)
    WrongFileId, // a journal row keeps a file id the server does not have (rule 4)
    StaleJournalRow, // a journal row for an item neither side has (rule 4)
    WrongModificationTime, // a download gets a time other than its journal row's (rule 5)
};

} // namespace Scenarios

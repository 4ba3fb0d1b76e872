// The SQLite access library is being written; this unit only keeps the target buildable.
namespace tervan { int DabrelPlaceholder() { return 0; } }

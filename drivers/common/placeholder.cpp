// Shared driver code is not written yet; this unit only keeps the target buildable.
namespace tervan { int DriversPlaceholder() { return 0; } }

// The binary type classes are not written yet; this unit only keeps the target buildable.
namespace zodevu { int Placeholder() { return 0; } }

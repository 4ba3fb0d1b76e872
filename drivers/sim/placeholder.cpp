// This driver family is not written yet: the library exports no device model.
namespace tervan { int simPlaceholder() { return 0; } }

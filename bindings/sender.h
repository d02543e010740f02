// The submodule dulo.sender, with the sending types "Poser" and "Text".
#ifndef DULO_BINDINGS_SENDER_H
#define DULO_BINDINGS_SENDER_H

#include <Python.h>

namespace dulo_python {
namespace sender {

// Readies the Poser type, then (only if that worked) the sending Text type.
// True when both are ready (false with a Python error set).
bool init_types();
// Creates the module "dulo.sender" ("DULO sender classes."), adds it to
// `parent` as "sender" (and to sys.modules, so that `import dulo.sender`
// works), then adds both types to it. True on success.
bool add_types(PyObject *parent);

}  // namespace sender

// The receiving types "Analog", "Dial" and "Text", added to the parent
// module itself.
namespace receiver {
bool init_types();
bool add_types(PyObject *parent);
}  // namespace receiver

}  // namespace dulo_python

#endif

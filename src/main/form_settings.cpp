#include "main/tform1.h"

namespace picwell {

// Placeholders until the settings file is read and written.
void TForm1::load_ini() {}
void TForm1::save_ini() {}
void TForm1::ini1Click() {}

}  // namespace picwell

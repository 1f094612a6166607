// The dispatcher loop: calls the current screen, takes the next one from it, and catches the
// failures that end a step (the recovery route) or the program.
#include "core/dispatcher.h"

#include "core/main_menu.h"
#include "host/text_file.h"

namespace zentis {

void runScreens(App& app, Step first) {
    Step step = first;
    while (step.screen != nullptr) {
        try {
            step = step.screen(app);
        } catch (const dos::FileError&) {
            if (!app.recoveryInstalled) {
                throw;
            }
            step = Step{showMainMenu};
        } catch (const ProgramEnd&) {
            return;
        }
    }
}

}  // namespace zentis

#include "ui/korvadesk_app.h"

int main(int argc, char** argv) {
    KorvadeskApp app(argc, argv);
    return app.InitInstance();
}

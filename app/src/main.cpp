// mf-installer: the installer's entry point. Arguments are ignored.
#include "mf/app/arranque.hpp"

int main() { return mf::app::principal(mf::app::Arranque::del_programa()); }

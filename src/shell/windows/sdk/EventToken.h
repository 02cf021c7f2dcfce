// Microsoft's WebView2.h includes this header by a name with capitals; mingw's is lower case.
#pragma once
#include <eventtoken.h>

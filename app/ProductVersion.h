// The program's version information (its ProductVersion resource value).
#pragma once

const char* ProductVersion();

/* The resource that binds a release exe to its package: RCDATA holding the package's
   SHA-256 as 64 hexadecimal digits. Plain preprocessor text, for the resource script
   as for the code. */
#pragma once

#define IDR_PACKAGE_SHA256 130

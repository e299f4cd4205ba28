/*
 * brenlink: the C interface of the Brennik USB-to-I2C bridge library.
 *
 * Nine operations, exported by these ordinals. The console binds them at run
 * time by ordinal, so any library that exports the same ordinals with the
 * same contracts drops in unchanged.
 *
 * Contracts:
 *  - BrenlinkOpenAll opens every bridge it can reach and gives the handle of
 *    the first, or NULL when there is none. Handles stay valid until
 *    BrenlinkCloseAll.
 *  - BrenlinkCloseAll releases every bridge that BrenlinkOpenAll opened.
 *  - BrenlinkWriteReport sends one report of `length` bytes on interface
 *    `iface` and gives the number of bytes written.
 *  - BrenlinkReadReport puts the bridge's next report, the reply to the report
 *    just written, into `buffer` and gives the number of bytes read; after the
 *    timeout of BrenlinkSetTimeout without a report it gives fewer bytes than
 *    asked (0).
 *  - BrenlinkDeviceCount gives the number of open bridges;
 *    BrenlinkDeviceByNumber the handle of bridge `number`, counted from 1.
 *  - BrenlinkProductId gives the bridge's USB product id.
 *  - BrenlinkSerialNumber writes the serial number as a zero-terminated
 *    UTF-16 text of at most 10 units, terminator included.
 *  - BrenlinkSetTimeout bounds BrenlinkReadReport, in milliseconds.
 */
#ifndef BRENLINK_H
#define BRENLINK_H

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef char CHAR;
typedef CHAR *PCHAR;
typedef uint16_t WCHAR;
typedef WCHAR *PWCHAR;
#ifndef WINAPI
#define WINAPI
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *BRENLINK_HANDLE;

/* Length of the serial-number buffer, in UTF-16 units, terminator included. */
#define BRENLINK_SERIAL_UNITS 10

BRENLINK_HANDLE WINAPI BrenlinkOpenAll(void);                                                  /* ordinal 1 */
void            WINAPI BrenlinkCloseAll(BRENLINK_HANDLE first);                                /* ordinal 2 */
ULONG           WINAPI BrenlinkReadReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length);  /* ordinal 3 */
ULONG           WINAPI BrenlinkWriteReport(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length); /* ordinal 4 */
ULONG           WINAPI BrenlinkDeviceCount(void);                                              /* ordinal 8 */
BRENLINK_HANDLE WINAPI BrenlinkDeviceByNumber(ULONG number);                                   /* ordinal 9 */
ULONG           WINAPI BrenlinkProductId(BRENLINK_HANDLE bridge);                              /* ordinal 11 */
BOOL            WINAPI BrenlinkSerialNumber(BRENLINK_HANDLE bridge, PWCHAR serial);            /* ordinal 12 */
BOOL            WINAPI BrenlinkSetTimeout(BRENLINK_HANDLE bridge, ULONG milliseconds);         /* ordinal 13 */

/* The ordinals, for binding at run time. */
#define BRENLINK_ORDINAL_OPEN_ALL          1
#define BRENLINK_ORDINAL_CLOSE_ALL         2
#define BRENLINK_ORDINAL_READ_REPORT       3
#define BRENLINK_ORDINAL_WRITE_REPORT      4
#define BRENLINK_ORDINAL_DEVICE_COUNT      8
#define BRENLINK_ORDINAL_DEVICE_BY_NUMBER  9
#define BRENLINK_ORDINAL_PRODUCT_ID        11
#define BRENLINK_ORDINAL_SERIAL_NUMBER     12
#define BRENLINK_ORDINAL_SET_TIMEOUT       13

#ifdef __cplusplus
}
#endif

#endif /* BRENLINK_H */

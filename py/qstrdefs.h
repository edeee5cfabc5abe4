// Interned strings whose texts are not C identifiers, one Q(text) per line; the code names each
// with escapes (tools/gen_qstr.py): Q(<stdin>) is ZN_QSTR__lt_stdin_gt_. This file is read by the
// generator only; it is never compiled.
Q(%#o)
Q(%#x)
Q(/lib)
Q(<stdin>)
Q(<string>)
Q(pystack exhausted)
Q({:#b})
Q(3.4.0; Velvane 10.4.0-alpha.2 on 2026-09-16)
Q(nRF54L15 DK with nrf54l05)
Q(plenwick_bus_device.i2c_device)
Q(plenwick_bus_device.spi_device)

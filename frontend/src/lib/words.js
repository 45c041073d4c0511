// The words of the pages that name the operating system, in one place. The product's own texts
// say "Windows", "this PC" and "toast"; a Linux desktop calls the same things "at login",
// "this computer" and "notification". A Windows build sets VITE_TARGET_OS=windows when it
// builds the pages and keeps the product's words; every other build says the Linux ones.
const windows = {
  startWithOs: 'with Windows',
  thisComputer: 'this PC',
  anywhere: 'anywhere in Windows',
  notification: 'toast',
};

const linux = {
  startWithOs: 'at login',
  thisComputer: 'this computer',
  anywhere: 'anywhere',
  notification: 'notification',
};

export const words = import.meta.env?.VITE_TARGET_OS === 'windows' ? windows : linux;

'use strict';
// Stand-in page until the console's screens arrive: shows the product name in the interface
// language through the shell's bridge.
(async () => {
  const status = document.getElementById('status');
  if (!window.vardokShell) {
    status.textContent = 'The console shell is not present.';
    return;
  }
  try {
    const state = await window.vardokShell.invoke('i18n_state');
    document.documentElement.lang = state.lang;
    document.documentElement.dir = state.rtl ? 'rtl' : 'ltr';
    const name = state.texts['app.name'] || 'Vardok Backup';
    document.getElementById('app-name').textContent = name;
    document.title = name;
  } catch (e) {
    status.textContent = String(e);
  }
})();

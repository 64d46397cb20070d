'use strict';
// Development fake of the console's back end: the page runs in an ordinary browser, served from
// the repository's root, with sample data in the shapes of the real replies. Loaded by app.js only
// when the console shell's bridge is absent. ?lang=<code> chooses the language (Turkish by default).
(() => {
  const params = new URLSearchParams(window.location.search);
  let choice = params.get('lang') || 'tr';
  const names = { tr: 'Türkçe', en: 'English', de: 'Deutsch', fr: 'Français', ru: 'Русский', ar: 'العربية',
    zh: '中文', az: 'Azərbaycanca', it: 'Italiano', es: 'Español' };
  const jobsStore = {};
  const hour = 3600000;
  const iso = (offset) => new Date(Date.now() + offset).toISOString();

  function parseCatalogue(source) {
    const out = {};
    let section = '';
    for (const raw of source.split('\n')) {
      const line = raw.trim();
      if (line.startsWith('[') && line.endsWith(']')) {
        section = line.slice(1, -1);
        continue;
      }
      const match = /^([A-Za-z0-9_]+) = "(.*)"$/.exec(line);
      if (!match) continue;
      out[section + '.' + match[1]] = match[2].split('\\"').join('"').split('\\n').join('\n').split('\\\\').join('\\');
    }
    return out;
  }

  async function catalogue(code) {
    const reply = await fetch('/core/i18n/lang/' + code + '.toml');
    return reply.ok ? parseCatalogue(await reply.text()) : {};
  }

  async function i18nState() {
    const code = choice === 'auto' ? 'tr' : choice;
    const texts = Object.assign(await catalogue('en'), code === 'en' ? {} : await catalogue(code));
    return { lang: code, choice, rtl: code === 'ar', version: '0.1.0', windows: true,
      languages: Object.entries(names).map(([c, name]) => ({ code: c, name })), texts };
  }

  function sampleJob(name, mode) {
    return { name, enabled: true, sources: ['C:\\inetpub\\' + name], destination: 'D:\\Backups', schedule: '0 2 * * *',
      keep: 7, exclude: [], compression: 'zstd', mode, change_detection: 'metadata', full_every: 7, verify: true,
      catch_up: true, space_check: true, remote: [] };
  }

  const cards = [
    { name: 'web', enabled: true, schedule: '0 2 * * *', next_run: iso(10 * hour), last_run: iso(-14 * hour),
      last_status: 'ok', snapshots: 5, stored_bytes: 734003200, keep: 7, mode: 'full', encrypted: true, remotes: 1,
      sources: ['C:\\inetpub\\wwwroot', 'C:\\Sites\\shop'], destination: 'D:\\Backups\\web' },
    { name: 'db', enabled: true, schedule: '30 1 * * *', next_run: iso(9 * hour), last_run: iso(-15 * hour),
      last_status: 'partial', snapshots: 7, stored_bytes: 2147483648, keep: 7, mode: 'dedup', encrypted: false,
      remotes: 0, sources: ['D:\\Dumps'], destination: 'D:\\Backups\\db' },
    { name: 'archive', enabled: false, schedule: null, next_run: null, last_run: null, last_status: null,
      snapshots: 0, stored_bytes: 0, keep: 3, mode: 'differential', encrypted: false, remotes: 0,
      sources: ['E:\\Archive'], destination: 'D:\\Backups\\archive' },
  ];

  const answers = {
    i18n_state: () => i18nState(),
    set_language: (args) => {
      choice = String(args.choice);
      return i18nState();
    },
    overview: () => ({ host: 'SRV01', config_path: 'C:\\ProgramData\\Vardok\\vardok.toml', config_exists: true,
      problems: [], service_running: true, jobs: cards }),
    tasks: () => [
      { id: 2, kind: 'run', job: 'web', target: '', started: iso(-60000), done: false, ok: false, message: '' },
      { id: 1, kind: 'verify', job: 'db', target: '', started: iso(-300000), done: true, ok: true,
        message: 'Intact: 1,204 files, 1.9 GiB.' },
    ],
    job_get: (args) => jobsStore[args.name] || sampleJob(String(args.name), 'full'),
    job_new: () => ({ name: '', sources: [], destination: '', schedule: '0 2 * * *', keep: 7, exclude: [],
      compression: 'zstd', mode: 'full', change_detection: 'metadata', full_every: 7, verify: true, catch_up: true,
      space_check: true, enabled: true, remote: [] }),
    job_save: (args) => {
      if (!args.job || !args.job.name) throw 'job name is empty';
      jobsStore[args.job.name] = args.job;
      return null;
    },
    job_delete: () => null,
    notify_save: () => null,
    job_run: () => 'service',
    snapshot_action: () => 3,
    snapshots: (args) => Array.from({ length: 6 }, (_, i) => ({ name: args.job + '-2025030' + (6 - i) + '-020000.tar.zst',
      created: iso(-(i + 1) * 24 * hour), kind: i === 5 ? 'full' : 'differential', size: 104857600 - i * 1000,
      encrypted: false, files: 1200 + i, data_bytes: 524288000, stored_bytes: 104857600 - i * 1000 })),
    history: () => ['ok', 'partial', 'failed', 'ok'].map((status, i) => ({
      report: { job: i % 2 ? 'db' : 'web', started: iso(-(i + 1) * 24 * hour), finished: iso(-(i + 1) * 24 * hour + 42000),
        status, kind: i === 2 ? null : 'full', files: 1000 + i, archive_bytes: 52428800, warnings: [] },
      summary: 'sample run ' + (i + 1) })),
    log_tail: () => '2025-03-04 02:00:00 [web] started\n2025-03-04 02:00:42 [web] succeeded',
    service_state: () => ({ running: true, cli_found: true, cli_path: 'C:\\Program Files\\Vardok\\vardok.exe',
      config_path: 'C:\\ProgramData\\Vardok\\vardok.toml', state_dir: 'C:\\ProgramData\\Vardok\\state' }),
    notify_get: () => ({ on: 'problems', webhook: null, telegram_token_file: null, telegram_chat: null, email: null }),
    server_status: () => ({ host: 'SRV02', version: '0.1.0',
      jobs: [{ name: 'files', last_status: 'ok', last_run: iso(-5 * hour), snapshots: 4 }] }),
    next_runs: (args) => {
      const expr = String(args.expr);
      if (/[^0-9*/,\- ]/.test(expr) || expr.trim().split(/\s+/).length !== 5) throw 'invalid schedule: "' + expr + '"';
      return [iso(hour), iso(25 * hour), iso(49 * hour)];
    },
    pick_folder: () => 'D:\\Restore',
    pick_file: () => 'C:\\ProgramData\\Vardok\\keys\\web.key',
    save_file: () => null,
    servers_list: () => [],
    notify_test: () => {
      throw 'No notification channel is set.';
    },
  };

  window.vardokMock = async (command, args) => {
    const answer = answers[command];
    return answer ? answer(args || {}) : null;
  };
})();

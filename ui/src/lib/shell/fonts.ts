// The interface's own fonts, bundled from their npm packages (nothing fetched at run time).
import '@fontsource-variable/inter/index.css';
import '@fontsource-variable/inter/wght-italic.css';
import '@fontsource/syne/latin-600.css';
import '@fontsource/syne/latin-700.css';
import '@fontsource/syne/latin-800.css';
import '@fontsource/syne/latin-ext-600.css';
import '@fontsource/syne/latin-ext-700.css';
import '@fontsource/syne/latin-ext-800.css';
import '@fontsource/syne/greek-600.css';
import '@fontsource/syne/greek-700.css';
import '@fontsource/syne/greek-800.css';
import '@fontsource/dm-mono/latin-400.css';
import '@fontsource/dm-mono/latin-400-italic.css';
import '@fontsource/dm-mono/latin-500.css';
import '@fontsource/dm-mono/latin-ext-400.css';
import '@fontsource/dm-mono/latin-ext-400-italic.css';
import '@fontsource/dm-mono/latin-ext-500.css';

<?php
// The invitation check's answer.
require dirname(__DIR__, 2) . '/serve.php';

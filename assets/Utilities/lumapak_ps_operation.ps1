# The engine's PowerShell operation launcher, shared by every manager that runs its operations
# through PowerShell. Started as
#
#   pwsh.exe -NoProfile -ExecutionPolicy Bypass -File lumapak_ps_operation.ps1 plain <command> [<word>...]
#
# it runs the command with the words as its arguments, each word passed as it came (never parsed
# as PowerShell code again), and exits with the command's outcome: a native program's exit code,
# else 0 for success and 1 for failure. When the command is denied access to a path, it writes the
# line "Lumapak: the operation was denied access to a path." to its output before it fails.

$ErrorActionPreference = 'Stop'
$deniedLine = 'Lumapak: the operation was denied access to a path.'

if ($args.Count -lt 2 -or $args[0] -ne 'plain') {
    [Console]::Error.WriteLine('usage: lumapak_ps_operation.ps1 plain <command> [<word>...]')
    exit 2
}

$command = [string]$args[1]
$words = @()
if ($args.Count -gt 2) {
    $words = @($args[2..($args.Count - 1)])
}

function Test-AccessDenied($record) {
    $exception = $record.Exception
    while ($null -ne $exception) {
        if ($exception -is [System.UnauthorizedAccessException]) {
            return $true
        }
        $exception = $exception.InnerException
    }
    return $record.CategoryInfo.Category -eq [System.Management.Automation.ErrorCategory]::PermissionDenied
}

try {
    $global:LASTEXITCODE = 0
    & $command @words
    $succeeded = $?
    if ($LASTEXITCODE -ne 0) {
        exit $LASTEXITCODE
    }
    if (-not $succeeded) {
        exit 1
    }
    exit 0
} catch {
    if (Test-AccessDenied $_) {
        Write-Output $deniedLine
    }
    [Console]::Error.WriteLine(($_ | Out-String).Trim())
    exit 1
}
